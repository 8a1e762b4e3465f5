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

// Only a login of this administrator's own history, and not the session
// asking (signing out ends that one): the id is checked against the list
// before the command ends anything.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $id = $request->field('id');
    $logins = command($app, $request, $operator, ['loginHistory', 'list', '--panel=admin',
        '--username=' . $operator->username, '--currentSessionId=' . (string) session_id()]);
    $login = null;
    foreach ($logins->items('loginHistory') as $entry) {
        if ($id !== '' && ($entry['id'] ?? null) === $id) {
            $login = $entry;
        }
    }
    if ($login === null) {
        flash(false, $logins->error === null ? 'No such login in your history.' : errorText($logins->error));
        return Page::redirect('/account#logins');
    }
    if (($login['is_current'] ?? false) === true) {
        flash(false, 'This is the session you are using: sign out to end it.');
        return Page::redirect('/account#logins');
    }
    $envelope = command($app, $request, $operator, ['loginHistory', 'revoke', '--id=' . $id]);
    flash($envelope->success, $envelope->success ? 'The session was ended: that browser is signed out.'
        : ($envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error)));
    return Page::redirect('/account#logins');
});
