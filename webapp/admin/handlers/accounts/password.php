<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/accounts.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;
use function Quorix\Web\Admin\view;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $username = $request->field('username');
    $envelope = command($app, $request, $operator, ['account', 'resetPassword', '--username=' . $username]);
    $password = $envelope->first('account')['password'] ?? null;
    if (!$envelope->success || !is_string($password)) {
        return view('accounts/confirm.html.twig', [
            'title' => 'New password',
            'section' => 'accounts',
            'question' => 'Give account “' . $username . '” a new password?',
            'consequence' => 'Its current password stops working at once; the new one is shown once.',
            'action' => '/accounts/password',
            'button' => 'Make a new password',
            'username' => $username,
            'error' => refusal($envelope),
        ], $operator, refusedStatus($envelope));
    }
    return view('accounts/password.html.twig', [
        'title' => 'New password',
        'section' => 'accounts',
        'heading' => 'New password of “' . $username . '”',
        'username' => $username,
        'package' => null,
        'password' => $password,
    ], $operator);
});
