<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/devices.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\deviceView;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;

// NAME.conf exactly as `device config` answers it; it holds the device's
// private key, so it is only ever sent as a download.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->param('name');
    $envelope = command($app, $request, $operator, ['device', 'config', '--name=' . $name]);
    $config = $envelope->first('device_config')['config'] ?? null;
    if (!is_string($config)) {
        return deviceView($app, $request, $operator, $name, ['config' => refusal($envelope) ?? 'No configuration was returned.'], refusedStatus($envelope));
    }
    return Page::download($config, 'text/plain; charset=utf-8', $name . '.conf');
});
