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

use const Quorix\Web\Admin\ENROLMENT_KEY;

// A new secret, not stored by the server until a code proves the app holds
// it; till then only this session keeps it (its file is the pool user's
// alone), never a form the browser could change.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $envelope = command($app, $request, $operator, ['user', 'totpGenerate', '--username=' . $operator->username]);
    $made = $envelope->first('user');
    if (!$envelope->success || !is_string($made['secret'] ?? null) || !is_string($made['otpauth_url'] ?? null)) {
        flash(false, $envelope->error === null ? 'No secret was made; please try again.' : errorText($envelope->error));
        return Page::redirect('/account');
    }
    $_SESSION[ENROLMENT_KEY] = ['secret' => $made['secret'], 'uri' => $made['otpauth_url']];
    return Page::redirect('/account#totp');
});
