<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\adminsPage;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\view;

// A new administrator; the generated password is shown on this answer only
// (never kept in the session, never in a redirect).
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = ['username' => trim($request->field('username')), 'email' => trim($request->field('email'))];
    $made = command($app, $request, $operator, ['user', 'create', '--username=' . $typed['username'], '--email=' . $typed['email']]);
    $user = $made->first('user');
    if (!$made->success || $user === null) {
        return adminsPage($app, $request, $operator, serverFailure($made), $typed, serverStatus($made));
    }
    return view('server/secret.html.twig', [
        'title' => 'Administrator created',
        'section' => 'server',
        'heading' => 'Administrator ' . textField($user, 'username') . ' created',
        'what' => 'The password of ' . textField($user, 'username') . ' (' . textField($user, 'email') . ')',
        'secret' => textField($user, 'password'),
        'back' => '/server/admins',
    ], $operator);
});
