<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\auditCommand;
use function Quorix\Web\Admin\auditCsv;
use function Quorix\Web\Admin\auditFilters;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;

use const Quorix\Web\Admin\AUDIT_MOST;

// The filtered journal as a spreadsheet file: the newest rows the command gives.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $filters = auditFilters($request->param('action'), $request->param('actor'), '1');
    $journal = command($app, $request, $operator, auditCommand($filters, AUDIT_MOST));
    if (!$journal->success) {
        flash(false, serverFailure($journal));
        return Page::redirect('/server/audit');
    }
    return Page::download(auditCsv($journal->items('audit')), 'text/csv; charset=utf-8', 'quorix-audit-' . date('Ymd-His') . '.csv');
});
