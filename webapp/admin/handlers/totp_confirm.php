<?php

declare(strict_types=1);

require_once dirname(__DIR__) . '/lib/admin.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\enrolment;
use function Quorix\Web\Admin\errorText;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\typedCode;

use const Quorix\Web\Admin\ENROLMENT_KEY;

return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $enrolment = enrolment();
    if ($enrolment === null) {
        flash(false, 'Start again: no new secret is waiting for its code.');
        return Page::redirect('/account');
    }
    $code = typedCode($request->field('code'));
    if (!preg_match('/^[0-9]{6}$/', $code)) {
        flash(false, 'Enter the 6-digit code from your authenticator app.');
        return Page::redirect('/account#totp');
    }
    $envelope = command($app, $request, $operator, ['user', 'totpEnable', '--username=' . $operator->username],
        $enrolment['secret'] . "\n" . $code . "\n");
    if (!$envelope->success) {
        flash(false, $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error));
        return Page::redirect('/account#totp');
    }
    unset($_SESSION[ENROLMENT_KEY]);
    flash(true, 'Two-factor authentication is on: every sign-in now asks for a code.');
    return Page::redirect('/account');
});
