<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\awaitCode;
use function Quorix\Web\Admin\completeSignIn;
use function Quorix\Web\Admin\errorText;
use function Quorix\Web\Admin\signInStatus;
use function Quorix\Web\Admin\view;

use const Quorix\Web\Admin\WRONG_CREDENTIALS;

// Step one: the password, on the command's standard input. An
// administrator with a second factor is not signed in yet: the session
// only remembers whose code to ask for.
return static function (Request $request, App $app): Page {
    $username = trim($request->field('username'));
    $password = $request->field('password');
    $failed = static fn (string $error, int $status): Page => view('login.html.twig', [
        'title' => 'Sign in',
        'notice' => null,
        'error' => $error,
        'typed' => $username,
    ], null, $status);

    if ($username === '' || trim($password) === '') {
        return $failed('Enter your username and password.', 400);
    }
    // What the broker would refuse, or a second line the command would
    // never read, cannot be anyone's credentials.
    if (!preg_match('/^[^\x00-\x1F\x7F]{1,50}$/u', $username) || preg_match('/[\r\n\0]/', $password)) {
        return $failed(WRONG_CREDENTIALS, 401);
    }
    $envelope = $app->broker->call(['user', 'verify', '--username=' . $username], stdin: $password . "\n",
        ip: $request->clientIp, actor: 'admin:' . $username);
    $user = $envelope->first('user');
    if (!$envelope->success || $user === null) {
        return $failed($envelope->error === null ? 'The server did not sign you in; please try again.' : errorText($envelope->error),
            signInStatus($envelope->error));
    }
    if (($user['totp_enabled'] ?? false) === true) {
        awaitCode($username);
        return Page::redirect('/login/code');
    }
    completeSignIn($app, $request, $username);
    return Page::redirect('/');
};
