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

// The copy now rather than at night; a failure also notifies the administrators.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['backup', 'remote', 'sync']);
    $synced = ($envelope->first('backup_remote')['synced'] ?? false) === true;
    flash($envelope->success && $synced, !$envelope->success ? 'The copy failed: ' . backupsFailure($envelope)
        : ($synced ? 'The backups were copied to the destination.' : 'No remote destination is configured.'));
    return Page::redirect('/backups#remote');
});
