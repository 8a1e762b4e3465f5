<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/accounts.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;
use function Quorix\Web\Admin\view;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $username = $request->field('username');
    $envelope = command($app, $request, $operator, ['account', 'delete', '--username=' . $username]);
    if (!$envelope->success) {
        return view('accounts/confirm.html.twig', [
            'title' => 'Delete an account',
            'section' => 'accounts',
            'question' => 'Delete account “' . $username . '”?',
            'consequence' => 'Every device it owns stops working and is deleted with it. This cannot be undone.',
            'action' => '/accounts/delete',
            'button' => 'Delete the account and its devices',
            'username' => $username,
            'error' => refusal($envelope),
        ], $operator, refusedStatus($envelope));
    }
    flash(true, sprintf('Account “%s” deleted with its devices.', $username));
    return Page::redirect('/accounts');
});
