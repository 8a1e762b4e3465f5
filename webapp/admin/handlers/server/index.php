<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\bytes;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\percent;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\uptime;
use function Quorix\Web\Admin\view;

// The machine at a glance, and the way to the server's other pages.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $info = command($app, $request, $operator, ['server', 'info']);
    $row = $info->first('server');
    $number = static fn (string $key): int => is_int($row[$key] ?? null) ? $row[$key] : 0;
    $facts = $row === null ? [] : [
        'Host name' => textField($row, 'hostname'),
        'Panel address' => textField($row, 'panel_hostname') . (textField($row, 'tls_mode') === '' ? '' : ' (certificate: ' . textField($row, 'tls_mode') . ')'),
        'Addresses' => trim(textField($row, 'ip') . ' ' . textField($row, 'ipv6')),
        'WireGuard endpoint' => textField($row, 'wg_endpoint') === '' ? 'not set (port ' . textField($row, 'wg_port') . ')'
            : textField($row, 'wg_endpoint') . ':' . textField($row, 'wg_port'),
        'System' => trim(textField($row, 'os') . ', kernel ' . textField($row, 'kernel') . ' ' . textField($row, 'architecture')),
        'Processor' => textField($row, 'cpu_model') . ' (' . $number('cpu_cores') . ' cores), ' . textField($row, 'cpu_percent') . ' % used',
        'Load' => textField($row, 'load_avg_1') . ' / ' . textField($row, 'load_avg_5') . ' / ' . textField($row, 'load_avg_15'),
        'Memory' => bytes($number('mem_used_bytes')) . ' of ' . bytes($number('mem_total_bytes')) . ' (' . percent($number('mem_used_bytes'), $number('mem_total_bytes')) . ' %)',
        'Disk' => bytes($number('disk_used_bytes')) . ' of ' . bytes($number('disk_total_bytes')) . ' (' . percent($number('disk_used_bytes'), $number('disk_total_bytes')) . ' %)',
        'Up for' => uptime($number('uptime_seconds')),
        'Server time' => textField($row, 'server_time'),
        'quorix version' => textField($row, 'product_version'),
    ];
    return view('server/index.html.twig', [
        'title' => 'Server',
        'section' => 'server',
        'facts' => $facts,
        'error' => $info->success ? null : serverFailure($info),
    ], $operator, $info->success ? 200 : 500);
});
