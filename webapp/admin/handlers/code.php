<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\completeSignIn;
use function Quorix\Web\Admin\errorText;
use function Quorix\Web\Admin\pendingUsername;
use function Quorix\Web\Admin\signInStatus;
use function Quorix\Web\Admin\typedCode;
use function Quorix\Web\Admin\view;

// Step two: the code of an administrator whose password was right. A wrong
// code leaves the step open (the command's brake limits the tries); five
// wrong ones lock the check, which the page says as such.
return static function (Request $request, App $app): Page {
    $username = pendingUsername();
    if ($username === null) {
        return Page::redirect('/login?ended=code_expired');
    }
    $code = typedCode($request->field('code'));
    $failed = static fn (string $error, int $status): Page => view('code.html.twig', [
        'title' => 'Sign in: code',
        'error' => $error,
        'pending' => $username,
    ], null, $status);
    if (!preg_match('/^[0-9]{6}$/', $code)) {
        return $failed('Enter the 6-digit code from your authenticator app.', 400);
    }
    $envelope = $app->broker->call(['user', 'totpVerify', '--username=' . $username], stdin: $code . "\n",
        ip: $request->clientIp, actor: 'admin:' . $username);
    if (!$envelope->success) {
        return $failed($envelope->error === null ? 'The server did not check the code; please try again.' : errorText($envelope->error),
            signInStatus($envelope->error));
    }
    completeSignIn($app, $request, $username);
    return Page::redirect('/');
};
