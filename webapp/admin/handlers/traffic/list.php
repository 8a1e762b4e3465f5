<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/traffic.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\trafficRefusal;
use function Quorix\Web\Admin\usageRow;
use function Quorix\Web\Admin\view;

// This month's traffic of every device against its own quota and its
// account's: one request for all of them.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $usage = command($app, $request, $operator, ['quota', 'devices']);
    $rows = array_map(usageRow(...), $usage->items('quota_devices'));
    $accounts = [];
    foreach ($rows as $row) {
        if ($row['account'] !== '') {
            $accounts[$row['account']] = ['name' => $row['account'], 'used' => $row['account_used'],
                'quota' => $row['account_quota'], 'percent' => $row['account_percent']];
        }
    }
    ksort($accounts);
    return view('traffic/list.html.twig', [
        'title' => 'Traffic',
        'section' => 'traffic',
        'month' => date('F Y'),
        'devices' => $rows,
        'accounts' => array_values($accounts),
        'error' => $usage->success ? null : trafficRefusal($usage),
    ], $operator, $usage->success ? 200 : 500);
});
