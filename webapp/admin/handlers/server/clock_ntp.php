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

// Automatic synchronisation on or off: only these two words reach the command.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = trim($request->field('enabled'));
    $envelope = command($app, $request, $operator, ['datetime', 'setNtp', '--enabled=' . ($typed === 'true' ? 'true' : 'false')]);
    if (!$envelope->success) {
        return clockPage($app, $request, $operator, 'ntp', serverFailure($envelope), $typed, serverStatus($envelope));
    }
    flash(true, $typed === 'true' ? 'Automatic time synchronisation switched on.' : 'Automatic time synchronisation switched off.');
    return Page::redirect('/server/clock');
});
