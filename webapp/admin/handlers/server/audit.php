<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\auditCommand;
use function Quorix\Web\Admin\auditFilters;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\countryOf;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\view;

use const Quorix\Web\Admin\AUDIT_MOST;
use const Quorix\Web\Admin\AUDIT_PAGE;

// The journal, newest first, filtered by action and actor prefixes. The
// command has no offset: page P asks for the newest P pages and shows the
// last of them, one request whatever the page.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $filters = auditFilters($request->param('action'), $request->param('actor'), $request->param('page'));
    $journal = command($app, $request, $operator, auditCommand($filters, $filters['page'] * AUDIT_PAGE));
    $all = $journal->items('audit');
    $rows = array_map(static fn (array $r): array => [
        'at' => str_replace(['T', 'Z'], [' ', ''], textField($r, 'at')),
        'actor' => textField($r, 'actor'),
        'ip' => textField($r, 'ip'),
        'country' => textField($r, 'country_code') === '' ? '' : countryOf($r),
        'action' => textField($r, 'action'),
        'target' => textField($r, 'target'),
        'detail' => textField($r, 'detail'),
    ], array_slice($all, ($filters['page'] - 1) * AUDIT_PAGE, AUDIT_PAGE));
    $query = static fn (int $page): string => '/server/audit?' . http_build_query(['action' => $filters['action'], 'actor' => $filters['actor'], 'page' => $page]);
    $full = count($all) === $filters['page'] * AUDIT_PAGE;
    return view('server/audit.html.twig', [
        'title' => 'Audit journal',
        'section' => 'server',
        'filters' => $filters,
        'rows' => $rows,
        'newer' => $filters['page'] > 1 ? $query($filters['page'] - 1) : null,
        'older' => $full && $filters['page'] * AUDIT_PAGE < AUDIT_MOST ? $query($filters['page'] + 1) : null,
        'csv' => '/server/audit.csv?' . http_build_query(['action' => $filters['action'], 'actor' => $filters['actor']]),
        'most' => AUDIT_MOST,
        'refusal' => $journal->success ? null : serverFailure($journal),
    ], $operator, $journal->success ? 200 : serverStatus($journal));
});
