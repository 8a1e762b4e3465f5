<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Broker\BrokerError;
use Quorix\Web\Broker\Envelope;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\endSession;
use function Quorix\Web\Frame\renewSessionId;

const OPERATOR_KEY = 'operator';
const PENDING_KEY = 'pending_code';
const ENROLMENT_KEY = 'totp_enrolment';
const FLASH_KEY = 'flash';

/** A session unused for this long (seconds) is over. */
const IDLE_LIMIT = 1800;

/** How long the code step waits for its code after the right password. */
const CODE_STEP_LIMIT = 300;

/** The signed-in administrator. */
final class Operator
{
    public function __construct(public readonly string $username)
    {
    }

    /** Who the broker records the actions as. */
    public function actor(): string
    {
        return 'admin:' . $this->username;
    }
}

/**
 * A page for signed-in administrators only. Anyone else goes to sign-in:
 * a session idle for 30 minutes ends here; one that `loginHistory revoke`
 * removed is no session at all, so PHP starts an empty one.
 *
 * @param callable(Operator): Page $body
 */
function operatorPage(callable $body): Page
{
    $held = $_SESSION[OPERATOR_KEY] ?? null;
    if (!is_array($held) || !is_string($held['username'] ?? null) || !is_int($held['last_seen'] ?? null)) {
        return Page::redirect('/login?ended=required');
    }
    $now = time();
    if ($now - $held['last_seen'] > IDLE_LIMIT) {
        endSession();
        return Page::redirect('/login?ended=expired');
    }
    $_SESSION[OPERATOR_KEY]['last_seen'] = $now;
    return $body(new Operator($held['username']));
}

/** The administrator of a live session, or null (for the sign-in pages). */
function signedIn(): ?Operator
{
    $held = $_SESSION[OPERATOR_KEY] ?? null;
    if (!is_array($held) || !is_string($held['username'] ?? null) || !is_int($held['last_seen'] ?? null)
        || time() - $held['last_seen'] > IDLE_LIMIT) {
        return null;
    }
    return new Operator($held['username']);
}

/**
 * One command as the signed-in administrator, from the visitor's address.
 *
 * @param list<string> $args
 */
function command(App $app, Request $request, Operator $operator, array $args, string $stdin = ''): Envelope
{
    return $app->broker->call($args, stdin: $stdin, ip: $request->clientIp, actor: $operator->actor());
}

/**
 * The password was right and no code is asked for, or the code was right:
 * the session counts as signed in from here, under a new id, and the login
 * goes into the history under that id (so a revoke finds its file).
 */
function completeSignIn(App $app, Request $request, string $username): void
{
    unset($_SESSION[PENDING_KEY], $_SESSION[ENROLMENT_KEY]);
    renewSessionId();
    $now = time();
    $_SESSION[OPERATOR_KEY] = ['username' => $username, 'signed_in_at' => $now, 'last_seen' => $now];
    recordLogin($app, $request, $username);
}

/**
 * The login history is a record, not a gate: an administrator whose login
 * cannot be recorded (the database busy, an address the command refuses)
 * is still signed in, and the failure goes to the server's log.
 */
function recordLogin(App $app, Request $request, string $username): void
{
    $args = ['loginHistory', 'record', '--panel=admin', '--username=' . $username, '--ip=' . $request->clientIp,
        '--userAgent=' . printableUserAgent($request->userAgent), '--sessionId=' . (string) session_id()];
    try {
        $envelope = $app->broker->call($args, ip: $request->clientIp, actor: 'admin:' . $username);
        $failure = $envelope->success ? null : $envelope->error?->msg;
    } catch (BrokerError $e) {
        $failure = $e->getMessage();
    }
    if ($failure !== null) {
        error_log('quorix admin: the login of ' . $username . ' was not recorded: ' . $failure);
    }
}

/**
 * A browser's User-Agent as one argument the broker accepts: valid UTF-8,
 * no control character, no longer than the history keeps.
 */
function printableUserAgent(string $userAgent): string
{
    $text = mb_check_encoding($userAgent, 'UTF-8') ? $userAgent : mb_convert_encoding($userAgent, 'UTF-8', 'UTF-8');
    $text = (string) preg_replace('/[\x00-\x1F\x7F]/u', ' ', $text);
    return mb_strcut($text, 0, 255, 'UTF-8');
}

/** The administrator whose password was right and whose code is awaited. */
function pendingUsername(): ?string
{
    $pending = $_SESSION[PENDING_KEY] ?? null;
    if (!is_array($pending) || !is_string($pending['username'] ?? null) || !is_int($pending['since'] ?? null)) {
        return null;
    }
    if (time() - $pending['since'] > CODE_STEP_LIMIT) {
        unset($_SESSION[PENDING_KEY]);
        return null;
    }
    return $pending['username'];
}

function awaitCode(string $username): void
{
    unset($_SESSION[OPERATOR_KEY]);
    $_SESSION[PENDING_KEY] = ['username' => $username, 'since' => time()];
}

/** A message for the next page, after a redirect. */
function flash(bool $ok, string $text): void
{
    $_SESSION[FLASH_KEY] = ['ok' => $ok, 'text' => $text];
}

/** @return array{ok: bool, text: string}|null */
function takeFlash(): ?array
{
    $flash = $_SESSION[FLASH_KEY] ?? null;
    unset($_SESSION[FLASH_KEY]);
    return is_array($flash) && is_bool($flash['ok'] ?? null) && is_string($flash['text'] ?? null) ? $flash : null;
}

/**
 * A page of the panel: the template gets the administrator, the form token
 * and the pending message besides its own values.
 *
 * @param array<string, mixed> $vars
 */
function view(string $template, array $vars, ?Operator $operator, int $status = 200): Page
{
    return Page::render($template, $vars + [
        'operator' => $operator?->username,
        'csrf' => csrfToken(),
        'flash' => takeFlash(),
        'section' => '',
        'nav' => navigation(),
    ], $status);
}

/** A six-digit code as typed: spaces people put in the middle are dropped. */
function typedCode(string $typed): string
{
    return (string) preg_replace('/\s+/', '', $typed);
}
