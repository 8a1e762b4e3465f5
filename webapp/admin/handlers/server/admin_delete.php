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

// The command keeps the last administrator who can sign in.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $username = $request->field('username');
    $envelope = command($app, $request, $operator, ['user', 'delete', '--username=' . $username]);
    flash($envelope->success, $envelope->success ? 'Administrator ' . $username . ' deleted.' : serverFailure($envelope));
    return Page::redirect('/server/admins');
});
