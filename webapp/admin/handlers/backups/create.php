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

// A dump now; the stored rotation then removes what it no longer keeps.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['backup', 'database', 'create']);
    $made = $envelope->first('backup');
    if (!$envelope->success || $made === null) {
        flash(false, backupsFailure($envelope));
    } else {
        $pruned = is_int($made['pruned'] ?? null) ? $made['pruned'] : 0;
        flash(true, 'Backup ' . (string) ($made['name'] ?? '') . ' made'
            . ($pruned === 0 ? '.' : '; the rotation removed ' . $pruned . ' older ' . ($pruned === 1 ? 'backup.' : 'backups.')));
    }
    return Page::redirect('/backups');
});
