<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\customerPage;
use function Quorix\Web\Portal\view;

return static fn (Request $request, App $app): Page => customerPage(static fn (Customer $customer): Page => view('device_rename.html.twig', [
    'title' => 'Rename a device',
    'name' => $request->param('name'),
], $customer));
