<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/backups.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\backupsPage;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\backupsFailure;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\backupsStatus;

// The destination; the page then shows the public key to install there.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = [];
    $args = ['backup', 'remote', 'configure'];
    foreach (['host', 'port', 'user', 'path'] as $field) {
        $typed[$field] = trim($request->field($field));
        $args[] = '--' . $field . '=' . $typed[$field];
    }
    $envelope = command($app, $request, $operator, $args);
    if (!$envelope->success) {
        return backupsPage($app, $request, $operator, 'remote', backupsFailure($envelope), $typed, backupsStatus($envelope));
    }
    flash(true, 'Destination saved: add the public key below to the authorized_keys of ' . $typed['user'] . ' on ' . $typed['host'] . '.');
    return Page::redirect('/backups#remote');
});
