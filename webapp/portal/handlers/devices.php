<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\customerPage;
use function Quorix\Web\Portal\deviceView;
use function Quorix\Web\Portal\errorText;
use function Quorix\Web\Portal\portal;
use function Quorix\Web\Portal\view;

return static fn (Request $request, App $app): Page => customerPage(static function (Customer $customer) use ($request, $app): Page {
    $envelope = portal($app, $request, $customer, 'devices');
    $now = time();
    return view('devices.html.twig', [
        'title' => 'Your devices',
        'devices' => array_map(static fn (array $row): array => deviceView($row, $now), $envelope->items('devices')),
        'error' => $envelope->error === null ? null : errorText($envelope->error),
    ], $customer, $envelope->success ? 200 : 500);
});
