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

// The file as the server holds it (gzip), under its own name. A form post,
// not a link: the download is audited and holds every key of the server,
// so another site must not be able to start one.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $envelope = command($app, $request, $operator, ['backup', 'database', 'export', '--name=' . $name]);
    $file = $envelope->first('backup');
    $bytes = is_string($file['content_base64'] ?? null) ? base64_decode($file['content_base64'], true) : false;
    if (!$envelope->success || $bytes === false) {
        flash(false, $envelope->success ? 'The server sent an unreadable file; please try again.' : backupsFailure($envelope));
        return Page::redirect('/backups');
    }
    return Page::download($bytes, 'application/gzip', (string) ($file['name'] ?? $name));
});
