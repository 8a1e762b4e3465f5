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
    $envelope = portal($app, $request, $customer, 'deviceDelete', ['--name=' . $name]);
    if ($envelope->success) {
        flash(true, sprintf('Device "%s" deleted.', $name));
    } else {
        flash(false, errorText($envelope->error));
    }
    return Page::redirect('/devices');
});
