<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\errorText;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\typedCode;

// A current code is needed, so a stolen session alone cannot remove the
// second factor.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $code = typedCode($request->field('code'));
    if (!preg_match('/^[0-9]{6}$/', $code)) {
        flash(false, 'Enter the 6-digit code from your authenticator app.');
        return Page::redirect('/account#totp');
    }
    $envelope = command($app, $request, $operator, ['user', 'totpDisable', '--username=' . $operator->username], $code . "\n");
    if (!$envelope->success) {
        flash(false, $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error));
        return Page::redirect('/account#totp');
    }
    flash(true, 'Two-factor authentication is off: signing in needs the password only.');
    return Page::redirect('/account');
});
