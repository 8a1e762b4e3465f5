<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;
use Quorix\Web\Portal\Customer;

use function Quorix\Web\Portal\customerPage;
use function Quorix\Web\Portal\errorText;
use function Quorix\Web\Portal\portal;
use function Quorix\Web\Portal\view;

// The new password is shown in this answer only: never kept in the
// session, never in a redirect.
return static fn (Request $request, App $app): Page => customerPage(static function (Customer $customer) use ($request, $app): Page {
    $envelope = portal($app, $request, $customer, 'passwordReset');
    $password = $envelope->first('account')['password'] ?? null;
    $failed = !$envelope->success || !is_string($password);
    return view('password.html.twig', [
        'title' => 'Change your password',
        'password' => $failed ? null : $password,
        'error' => $failed ? ($envelope->error === null ? 'The server gave no new password.' : errorText($envelope->error)) : null,
    ], $customer, $failed ? 500 : 200);
});
