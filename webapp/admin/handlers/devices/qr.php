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

// The PNG `device qr` answers, on its own route: the page's policy admits
// images from this site only.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->param('name');
    $envelope = command($app, $request, $operator, ['device', 'qr', '--name=' . $name]);
    $base64 = $envelope->first('device_qr')['png'] ?? null;
    $png = is_string($base64) ? base64_decode($base64, true) : false;
    if ($png === false) {
        return deviceView($app, $request, $operator, $name, ['config' => refusal($envelope) ?? 'No QR code was returned.'], refusedStatus($envelope));
    }
    return Page::content($png, 'image/png');
});
