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
use function Quorix\Web\Admin\textField;

// The command checks the release again and refuses when nothing is newer.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['update', 'apply']);
    $row = $envelope->first('update');
    flash($envelope->success, $envelope->success
        ? 'Version ' . textField($row, 'installed_version') . ' installed (was ' . textField($row, 'previous_version') . ').'
        : serverFailure($envelope));
    return Page::redirect('/server/updates');
});
