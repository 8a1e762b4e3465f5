<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/backups.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

use const Quorix\Web\Admin\BACKUP_NAME;

// Asks before a backup is deleted.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request): Page {
    $name = $request->param('name');
    if (preg_match(BACKUP_NAME, $name) !== 1) {
        flash(false, 'Invalid backup name.');
        return Page::redirect('/backups');
    }
    return view('backups/delete.html.twig', ['title' => 'Delete a backup', 'section' => 'backups', 'name' => $name], $operator);
});
