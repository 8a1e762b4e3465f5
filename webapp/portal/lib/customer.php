<?php

declare(strict_types=1);

namespace Quorix\Web\Portal;

use Quorix\Web\Broker\BrokerError;
use Quorix\Web\Broker\Envelope;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Frame\csrfToken;
use function Quorix\Web\Frame\endSession;

use const Quorix\Web\Frame\SESSION_LIFETIME;

const CUSTOMER_KEY = 'customer';
const FLASH_KEY = 'flash';

/** The signed-in customer: the account as it signed in, and its token. */
final class Customer
{
    public function __construct(
        public readonly string $account,
        public readonly string $token,
        public readonly int $expiresAt,
    ) {
    }

    /** The customer this session holds, or null. */
    public static function fromSession(): ?self
    {
        $held = $_SESSION[CUSTOMER_KEY] ?? null;
        if (!is_array($held) || !is_string($held['account'] ?? null) || !is_string($held['token'] ?? null)
            || !is_int($held['expires_at'] ?? null)) {
            return null;
        }
        return new self($held['account'], $held['token'], $held['expires_at']);
    }
}

/** The server no longer accepts the session (expired, forged, account gone). */
final class SessionEnded extends \RuntimeException
{
    public function __construct(public readonly string $reason)
    {
        parent::__construct($reason);
    }
}

/**
 * Keeps the customer in the session after `portal login`. The session ends
 * with the token: at the token's own expiry, never later than 12 hours.
 */
function signIn(string $account, string $token, int $now): void
{
    $expiry = explode('.', $token)[2] ?? '';
    $latest = $now + SESSION_LIFETIME;
    $expiresAt = ctype_digit($expiry) ? min((int) $expiry, $latest) : $latest;
    $_SESSION[CUSTOMER_KEY] = ['account' => $account, 'token' => $token, 'signed_in_at' => $now, 'expires_at' => $expiresAt];
}

/**
 * A page for signed-in customers only: anyone else, and a session the
 * server no longer accepts, goes back to sign-in with the reason.
 *
 * @param callable(Customer): Page $body
 */
function customerPage(callable $body): Page
{
    $customer = Customer::fromSession();
    if ($customer === null) {
        return Page::redirect('/login?ended=required');
    }
    if ($customer->expiresAt < time()) {
        endSession();
        return Page::redirect('/login?ended=expired');
    }
    try {
        return $body($customer);
    } catch (SessionEnded $e) {
        endSession();
        return Page::redirect('/login?ended=' . $e->reason);
    }
}

/**
 * One `portal` action for the signed-in account: its own account and
 * token, the visitor's address for the audit journal.
 *
 * @param list<string> $flags
 */
function portal(App $app, Request $request, Customer $customer, string $action, array $flags = []): Envelope
{
    try {
        $envelope = $app->broker->call(
            ['portal', $action, '--account=' . $customer->account, ...$flags],
            ip: $request->clientIp,
            session: $customer->token,
        );
    } catch (BrokerError $e) {
        if ($e->isRefusal('invalid_session')) {
            throw new SessionEnded('expired');
        }
        throw $e;
    }
    if (!$envelope->success && $envelope->error?->key === 'account_not_found') {
        throw new SessionEnded('closed');
    }
    return $envelope;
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
 * A page of the signed-in space: the template gets the account, the form
 * token and the pending message besides its own values.
 *
 * @param array<string, mixed> $vars
 */
function view(string $template, array $vars, ?Customer $customer, int $status = 200): Page
{
    return Page::render($template, $vars + [
        'account' => $customer?->account,
        'csrf' => csrfToken(),
        'flash' => takeFlash(),
    ], $status);
}

/** The page for a device action that failed, with its status. */
function deviceError(Envelope $envelope, Customer $customer): Page
{
    $error = $envelope->error;
    $status = match ($error?->code) {
        'not_found' => 404,
        'validation_error' => 422,
        'permission_denied' => 403,
        default => 500,
    };
    return view('problem.html.twig', [
        'title' => $error?->key === 'device_not_found' ? 'No such device' : 'This device cannot be shown',
        'message' => $error === null ? 'The server answered no configuration.' : errorText($error),
    ], $customer, $status);
}

/**
 * One own device's configuration text (`portal deviceConfig`), or the page
 * that says why there is none.
 */
function deviceConfig(App $app, Request $request, Customer $customer, string $name): string|Page
{
    $envelope = portal($app, $request, $customer, 'deviceConfig', ['--name=' . $name]);
    $config = $envelope->first('device_config')['config'] ?? null;
    if (!$envelope->success || !is_string($config)) {
        return deviceError($envelope, $customer);
    }
    return $config;
}
