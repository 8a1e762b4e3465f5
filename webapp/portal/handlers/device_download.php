<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\customerPage;
use function Quorix\Web\Portal\deviceError;
use function Quorix\Web\Portal\portal;

// NAME.conf: the configuration exactly as `portal deviceConfig` answers it.
return static fn (Request $request, App $app): Page => customerPage(static function (Customer $customer) use ($request, $app): Page {
    $name = $request->param('name');
    $envelope = portal($app, $request, $customer, 'deviceConfig', ['--name=' . $name]);
    $config = $envelope->first('device_config')['config'] ?? null;
    if (!$envelope->success || !is_string($config)) {
        return deviceError($envelope, $customer);
    }
    return Page::download($config, 'text/plain; charset=utf-8', $name . '.conf');
});
