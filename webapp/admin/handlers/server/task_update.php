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

// A task's new schedule and command, refused beside its own row.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $typed = ['schedule' => trim($request->field('schedule')), 'command' => trim($request->field('command'))];
    $changed = command($app, $request, $operator, ['panelCron', 'update', '--name=' . $name,
        '--schedule=' . $typed['schedule'], '--command=' . $typed['command']]);
    if (!$changed->success) {
        return tasksPage($app, $request, $operator, serverFailure($changed), $name, $typed, serverStatus($changed));
    }
    flash(true, 'Task ' . $name . ' updated.');
    return Page::redirect('/server/tasks');
});
