<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\view;

use const Quorix\Web\Portal\ENDED;

return static function (Request $request, App $app): Page {
    $customer = Customer::fromSession();
    if ($customer !== null && $customer->expiresAt >= time()) {
        return Page::redirect('/devices');
    }
    return view('login.html.twig', [
        'title' => 'Sign in',
        'notice' => ENDED[$request->param('ended')] ?? null,
        'error' => null,
        'typed' => '',
    ], null);
};
