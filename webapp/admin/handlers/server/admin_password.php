<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\view;

// A new generated password, shown on this answer only; the old one stops working.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $username = $request->field('username');
    $envelope = command($app, $request, $operator, ['user', 'resetPassword', '--username=' . $username]);
    $user = $envelope->first('user');
    if (!$envelope->success || $user === null) {
        flash(false, serverFailure($envelope));
        return Page::redirect('/server/admins');
    }
    return view('server/secret.html.twig', [
        'title' => 'New password',
        'section' => 'server',
        'heading' => 'New password for ' . textField($user, 'username'),
        'what' => 'The new password of ' . textField($user, 'username') . '; the old one no longer works',
        'secret' => textField($user, 'password'),
        'back' => '/server/admins',
    ], $operator);
});
