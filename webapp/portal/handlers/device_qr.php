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

// Its own route: the page's policy admits images from this site only.
return static fn (Request $request, App $app): Page => customerPage(static function (Customer $customer) use ($request, $app): Page {
    $envelope = portal($app, $request, $customer, 'deviceQr', ['--name=' . $request->param('name')]);
    $base64 = $envelope->first('device_qr')['png'] ?? null;
    $png = is_string($base64) ? base64_decode($base64, true) : false;
    if (!$envelope->success || $png === false) {
        return deviceError($envelope, $customer);
    }
    return Page::content($png, 'image/png');
});
