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
    $state = $request->field('state');
    $envelope = portal($app, $request, $customer, 'deviceState', ['--name=' . $name, '--state=' . $state]);
    if ($envelope->success) {
        flash(true, sprintf('Device "%s" %s.', $name, $state === 'enable' ? 'enabled' : 'disabled'));
    } else {
        flash(false, errorText($envelope->error));
    }
    return Page::redirect('/devices');
});
