<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\customerPage;
use function Quorix\Web\Portal\deviceConfig;
use function Quorix\Web\Portal\view;

// The one page that shows a device's private key (inside its configuration).
return static fn (Request $request, App $app): Page => customerPage(static function (Customer $customer) use ($request, $app): Page {
    $name = $request->param('name');
    $config = deviceConfig($app, $request, $customer, $name);
    if ($config instanceof Page) {
        return $config;
    }
    return view('device_config.html.twig', [
        'title' => 'Configuration of ' . $name,
        'name' => $name,
        'config' => $config,
    ], $customer);
});
