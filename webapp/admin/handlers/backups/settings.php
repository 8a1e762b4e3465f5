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

// The three counts as typed; the command checks them and says what is wrong.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = [];
    $args = ['backup', 'settings', 'set'];
    foreach (['daily', 'weekly', 'monthly'] as $count) {
        $typed[$count] = trim($request->field($count));
        $args[] = '--' . $count . '=' . $typed[$count];
    }
    $envelope = command($app, $request, $operator, $args);
    if (!$envelope->success) {
        return backupsPage($app, $request, $operator, 'settings', backupsFailure($envelope), $typed, backupsStatus($envelope));
    }
    flash(true, 'Rotation saved: it applies at the next backup.');
    return Page::redirect('/backups#rotation');
});
