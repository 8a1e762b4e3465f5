<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\clockPage;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;

// A zone of the list; the command checks the name against the system's zones.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = trim($request->field('timezone'));
    $envelope = command($app, $request, $operator, ['datetime', 'setTimezone', '--timezone=' . $typed]);
    if (!$envelope->success) {
        return clockPage($app, $request, $operator, 'timezone', serverFailure($envelope), $typed, serverStatus($envelope));
    }
    flash(true, 'Time zone set.');
    return Page::redirect('/server/clock');
});
