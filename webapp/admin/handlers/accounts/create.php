<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/accounts.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\accountsView;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\packageChoice;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;
use function Quorix\Web\Admin\view;

// The generated password is shown on the answer itself, never kept in the
// session for a later page.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['username' => $request->field('username'), 'email' => $request->field('email'), 'package' => $request->field('package')];
    $args = array_merge(['account', 'create', '--username=' . $typed['username'], '--email=' . $typed['email']], packageChoice($typed['package']));
    $envelope = command($app, $request, $operator, $args);
    $made = $envelope->first('account');
    if (!$envelope->success || !is_string($made['password'] ?? null)) {
        return accountsView($app, $request, $operator, $typed, ['create' => (string) refusal($envelope)], refusedStatus($envelope));
    }
    return view('accounts/password.html.twig', [
        'title' => 'Account created',
        'section' => 'accounts',
        'heading' => 'Account “' . $typed['username'] . '” created',
        'username' => $typed['username'],
        'package' => (string) ($made['package'] ?? ''),
        'password' => $made['password'],
    ], $operator);
});
