<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

return static fn (Request $request, App $app): Page => Page::redirect(Customer::fromSession() === null ? '/login' : '/devices');
