<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\tasksPage;

// A new task; the command checks the schedule and the quorix command.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['name' => trim($request->field('name')), 'schedule' => trim($request->field('schedule')), 'command' => trim($request->field('command'))];
    $made = command($app, $request, $operator, ['panelCron', 'create', '--name=' . $typed['name'],
        '--schedule=' . $typed['schedule'], '--command=' . $typed['command']]);
    if (!$made->success) {
        return tasksPage($app, $request, $operator, serverFailure($made), '', $typed, serverStatus($made));
    }
    flash(true, 'Task ' . $typed['name'] . ' scheduled.');
    return Page::redirect('/server/tasks');
});
