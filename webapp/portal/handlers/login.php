<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/portal.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Frame\renewSessionId;
use function Quorix\Web\Portal\errorText;
use function Quorix\Web\Portal\signIn;
use function Quorix\Web\Portal\view;

use const Quorix\Web\Portal\WRONG_CREDENTIALS;

// The password goes on the command's standard input, the visitor's address
// with the request: `portal login` records both outcomes with it.
return static function (Request $request, App $app): Page {
    $account = trim($request->field('account'));
    $password = $request->field('password');
    $failed = static fn (string $error, int $status): Page => view('login.html.twig', [
        'title' => 'Sign in',
        'notice' => null,
        'error' => $error,
        'typed' => $account,
    ], null, $status);

    if ($account === '' || trim($password) === '') {
        return $failed('Enter your username and password.', 400);
    }
    // What the broker would refuse, or a second line the command would
    // never read, cannot be anyone's credentials.
    if (!preg_match('/^[A-Za-z0-9_-]{1,50}$/', $account) || preg_match('/[\r\n\0]/', $password)) {
        return $failed(WRONG_CREDENTIALS, 401);
    }
    $envelope = $app->broker->call(['portal', 'login', '--account=' . $account], stdin: $password . "\n", ip: $request->clientIp);
    $token = $envelope->first('account')['session_token'] ?? null;
    if (!$envelope->success || !is_string($token) || $token === '') {
        $key = $envelope->error?->key;
        return $failed(
            $envelope->error === null ? 'The server did not sign you in; please try again.' : errorText($envelope->error),
            $key === 'too_many_attempts' ? 429 : ($key === 'invalid_credentials' ? 401 : 500),
        );
    }
    renewSessionId();
    signIn($account, $token, time());
    return Page::redirect('/devices');
};
