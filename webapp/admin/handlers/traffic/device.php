<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/traffic.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\bytes;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\dailyChart;
use function Quorix\Web\Admin\dailySeries;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\sessionRow;
use function Quorix\Web\Admin\trafficRefusal;
use function Quorix\Web\Admin\view;

use const Quorix\Web\Admin\HISTORY_PERIODS;
use const Quorix\Web\Admin\SESSIONS_SHOWN;

// A device's connection sessions and its traffic per day, drawn as a chart
// with the numbers beside it: two requests whatever the period.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->param('name');
    $days = (int) $request->param('days');
    $days = in_array($days, HISTORY_PERIODS, true) ? $days : 30;
    $sessions = command($app, $request, $operator, ['history', 'sessions', '--device=' . $name, '--limit=' . SESSIONS_SHOWN]);
    $traffic = command($app, $request, $operator, ['history', 'traffic', '--device=' . $name, '--days=' . $days]);
    $failed = !$sessions->success ? $sessions : (!$traffic->success ? $traffic : null);
    $series = dailySeries($traffic->items('traffic'), $days, date('Y-m-d'));
    $total = ['upload' => 0, 'download' => 0];
    foreach ($series as $day) {
        $total['upload'] += $day['upload'];
        $total['download'] += $day['download'];
    }
    return view('traffic/device.html.twig', [
        'title' => 'Traffic of ' . $name,
        'section' => 'traffic',
        'name' => $name,
        'days' => $days,
        'periods' => HISTORY_PERIODS,
        'chart' => dailyChart($series),
        'table' => array_map(static fn (array $d): array => ['day' => $d['day'], 'download' => bytes($d['download']), 'upload' => bytes($d['upload'])],
            array_reverse(array_values(array_filter($series, static fn (array $d): bool => $d['upload'] + $d['download'] > 0)))),
        'total' => ['download' => bytes($total['download']), 'upload' => bytes($total['upload'])],
        'sessions' => array_map(sessionRow(...), $sessions->items('sessions')),
        'error' => $failed === null ? null : trafficRefusal($failed),
    ], $operator, $failed === null ? 200 : ($failed->error?->code === 'not_found' ? 404 : ($failed->error?->code === 'validation_error' ? 400 : 500)));
});
