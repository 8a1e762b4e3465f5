<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\customerPage;
use function Quorix\Web\Portal\errorText;
use function Quorix\Web\Portal\flash;
use function Quorix\Web\Portal\portal;

return static fn (Request $request, App $app): Page => customerPage(static function (Customer $customer) use ($request, $app): Page {
    $name = $request->field('name');
    $to = trim($request->field('to'));
    $envelope = portal($app, $request, $customer, 'deviceRename', ['--name=' . $name, '--to=' . $to]);
    if (!$envelope->success) {
        flash(false, errorText($envelope->error));
        return Page::redirect('/devices/rename?' . http_build_query(['name' => $name]));
    }
    flash(true, sprintf('Device renamed to "%s".', $to));
    return Page::redirect('/devices');
});
