<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/traffic.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\stackedBars;
use function Quorix\Web\Admin\trafficRefusal;
use function Quorix\Web\Admin\usageRow;
use function Quorix\Web\Admin\view;

// An account's month: what each of its devices used, against the package's
// quota they share. The same one request as the overview.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->param('name');
    $usage = command($app, $request, $operator, ['quota', 'devices']);
    $devices = array_values(array_filter(array_map(usageRow(...), $usage->items('quota_devices')),
        static fn (array $d): bool => $name !== '' && $d['account'] === $name));
    $error = $usage->success ? null : trafficRefusal($usage);
    if ($error === null && $devices === []) {
        $error = 'No device of an account named "' . $name . '" has traffic to show.';
    }
    return view('traffic/account.html.twig', [
        'title' => 'Traffic of ' . $name,
        'section' => 'traffic',
        'name' => $name,
        'month' => date('F Y'),
        'account' => $devices[0] ?? null,
        'devices' => $devices,
        'chart' => stackedBars(array_map(static fn (array $d): array => [
            'label' => $d['name'] . ': ' . $d['used'], 'parts' => [$d['used_bytes']]], $devices)),
        'error' => $error,
    ], $operator, $error === null ? 200 : ($usage->success ? 404 : 500));
});
