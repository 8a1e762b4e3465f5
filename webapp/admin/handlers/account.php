<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\accountLogins;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\enrolment;
use function Quorix\Web\Admin\errorText;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// The administrator's own account: the second factor and the logins of the
// last 15 days, each one's session revocable but this one.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $users = command($app, $request, $operator, ['user', 'list']);
    $me = null;
    foreach ($users->items('user') as $user) {
        if (($user['username'] ?? null) === $operator->username) {
            $me = $user;
        }
    }
    $logins = command($app, $request, $operator, ['loginHistory', 'list', '--panel=admin',
        '--username=' . $operator->username, '--currentSessionId=' . (string) session_id()]);
    $errors = array_filter([
        $users->error === null ? null : errorText($users->error),
        $logins->error === null ? null : errorText($logins->error),
    ]);
    return view('account.html.twig', [
        'title' => 'Your account',
        'section' => 'account',
        'totp_enabled' => ($me['totp_enabled'] ?? false) === true,
        'email' => is_string($me['email'] ?? null) ? $me['email'] : '',
        'enrolment' => enrolment(),
        'logins' => accountLogins($logins->items('loginHistory'), time()),
        'error' => $errors === [] ? null : implode(' ', $errors),
    ], $operator, $errors === [] ? 200 : 500);
});
