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
    $name = $request->field('name');
    $envelope = command($app, $request, $operator, ['backup', 'database', 'delete', '--name=' . $name]);
    flash($envelope->success, $envelope->success ? 'Backup ' . $name . ' deleted.' : backupsFailure($envelope));
    return Page::redirect('/backups');
});
