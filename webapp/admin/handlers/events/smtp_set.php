<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/events.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\eventsPage;
use function Quorix\Web\Admin\eventsRefusal;
use function Quorix\Web\Admin\eventsStatus;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;

// The SMTP relay. The password field is write-only: typed, it goes on
// stdin; empty, the stored one is kept (the command itself drops it when
// the host, port or encryption change, and says so).
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $typed = [
        'host' => trim($request->field('host')),
        'port' => trim($request->field('port')),
        'encryption' => $request->field('encryption'),
        'username' => trim($request->field('username')),
        'from_address' => trim($request->field('fromAddress')),
    ];
    $password = $request->field('password');
    $refused = static fn (string $error, int $status): Page => eventsPage($app, $request, $operator,
        ['form' => 'smtp', 'error' => $error, 'typed' => $typed], $status);
    if (preg_match('/[\r\n]/', $password) === 1) {
        return $refused('The password cannot hold a line break.', 400);
    }
    $args = ['smtp', 'set', '--host=' . $typed['host'], '--port=' . $typed['port'], '--encryption=' . $typed['encryption'],
        '--username=' . $typed['username'], '--fromAddress=' . $typed['from_address']];
    $stdin = '';
    if ($request->field('clearPassword') === '1') {
        $args[] = '--clear-password';
    } elseif ($password !== '') {
        $args[] = '--password-stdin';
        $stdin = $password . "\n";
    }
    $envelope = command($app, $request, $operator, $args, $stdin);
    if (!$envelope->success) {
        return $refused(eventsRefusal($envelope), eventsStatus($envelope));
    }
    $cleared = ($envelope->first('smtp')['password_cleared'] ?? false) === true;
    flash(true, 'SMTP relay saved.' . ($cleared
        ? ' The stored password was removed because the server changed: give it again if the relay needs a login.' : ''));
    return Page::redirect('/events#smtp');
});
