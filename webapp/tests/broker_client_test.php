<?php

declare(strict_types=1);

// One exchange with a real broker socket, named by the case on the command
// line; the runner starts the broker and runs this as the app's user.

require_once __DIR__ . '/lib.php';

use Quorix\Web\Broker\BrokerClient;
use Quorix\Web\Broker\BrokerFailure;

[, $case, $socket] = $argv + [null, '', ''];
$client = new BrokerClient($socket, 5.0);

$failsWith = static function (BrokerFailure $failure, callable $run) use ($case): void {
    $e = brokerErrorOf($run, $case);
    checkSame($failure, $e?->failure, "$case: the failure");
    check($e === null || $e->getMessage() !== '', "$case: a message to show");
};

switch ($case) {
    case 'answers':
        $envelope = $client->call(['version'], ip: '192.0.2.7', actor: 'admin:web');
        check($envelope->success, 'version succeeds');
        check(is_string($envelope->first('version')['version'] ?? null), 'the version is read from its resource');
        checkSame(null, $envelope->error, 'no error on success');
        break;
    case 'audited':
        // The broker records "actor" and "ip" with the change: the runner
        // reads them back from the audit journal.
        $envelope = $client->call(['settings', 'set', '--endpoint=vpn.example.net'], ip: '192.0.2.7', actor: 'admin:web');
        check($envelope->success, 'settings set succeeds: ' . ($envelope->error?->msg ?? ''));
        break;
    case 'signed_in':
        // The password travels on stdin, the token in "session".
        [, , , $account, $password] = $argv + [3 => '', 4 => ''];
        $login = $client->call(['portal', 'login', '--account=' . $account], stdin: $password . "\n", ip: '192.0.2.7');
        $token = $login->first('account')['session_token'] ?? '';
        check(is_string($token) && $token !== '', 'portal login answers a session token: ' . ($login->error?->msg ?? ''));
        $devices = $client->call(['portal', 'devices', '--account=' . $account], ip: '192.0.2.7', session: (string) $token);
        check($devices->success, 'the session lets the portal act for its account: ' . ($devices->error?->msg ?? ''));
        $e = brokerErrorOf(fn () => $client->call(['portal', 'devices', '--account=' . $account], session: $token . 'x'), 'forged');
        checkSame('invalid_session', $e?->refusal?->key, 'a forged token is refused');
        break;
    case 'command_error':
        $envelope = $client->call(['device', 'frobnicate']);
        check(!$envelope->success, 'an unknown action fails');
        checkSame('unknown command "frobnicate" for "quorix device"', $envelope->error?->msg, 'a command\'s failure is an envelope, not a refusal');
        break;
    case 'refused':
        $e = brokerErrorOf(fn () => $client->call(['portal', 'devices', '--account=alice']), $case);
        checkSame(BrokerFailure::Refused, $e?->failure, 'a portal action without a session is refused');
        checkSame('invalid_session', $e?->refusal?->key, 'the refusal key');
        checkSame('permission_denied', $e?->refusal?->code, 'the refusal code');
        checkSame('this action needs a valid session for the account it names', $e?->getMessage(), 'the broker\'s message is shown');
        break;
    case 'flag_in_a_value':
        // A value holding a space and another flag stays one argument.
        $e = brokerErrorOf(fn () => $client->call(['portal', 'devices', '--account=alice --account=bob']), $case);
        checkSame('invalid_request', $e?->refusal?->key, 'the whole value is checked as one account');
        break;
    case 'empty':
        $failsWith(BrokerFailure::EmptyReply, fn () => $client->call(['package', 'create', '--name=stuck']));
        break;
    case 'unreachable':
        $failsWith(BrokerFailure::ConnectFailed, fn () => $client->call(['version']));
        break;
    case 'silent':
        $silent = new BrokerClient($socket, 1.0);
        $failsWith(BrokerFailure::TimedOut, fn () => $silent->call(['version']));
        break;
    default:
        check(false, "unknown case '$case'");
}
finish();
