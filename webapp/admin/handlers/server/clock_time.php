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

// The clock by hand; refused while automatic synchronisation is on.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = trim($request->field('datetime'));
    $envelope = command($app, $request, $operator, ['datetime', 'setTime', '--datetime=' . $typed]);
    if (!$envelope->success) {
        return clockPage($app, $request, $operator, 'time', serverFailure($envelope), $typed, serverStatus($envelope));
    }
    flash(true, 'Clock set.');
    return Page::redirect('/server/clock');
});
