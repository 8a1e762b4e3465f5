<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/backups.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\backupsFailure;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['backup', 'remote', 'delete']);
    flash($envelope->success, $envelope->success ? 'Destination removed; the copies already there are left alone.' : backupsFailure($envelope));
    return Page::redirect('/backups#remote');
});
