<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\customerPage;
use function Quorix\Web\Portal\deviceConfig;

// NAME.conf: the configuration exactly as `portal deviceConfig` answers it.
return static fn (Request $request, App $app): Page => customerPage(static function (Customer $customer) use ($request, $app): Page {
    $name = $request->param('name');
    $config = deviceConfig($app, $request, $customer, $name);
    if ($config instanceof Page) {
        return $config;
    }
    return Page::download($config, 'text/plain; charset=utf-8', $name . '.conf');
});
