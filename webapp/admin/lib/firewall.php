<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

require_once __DIR__ . '/admin.php';

use Quorix\Web\Broker\Envelope;
use Quorix\Web\Broker\ErrorInfo;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

/** A refused command in the panel's words, for the form it concerns. */
function firewallRefusal(Envelope $envelope): string
{
    return $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error);
}

/** The status a page answers when it shows a refusal next to its form. */
function firewallStatus(?ErrorInfo $error): int
{
    return match ($error?->code) {
        'validation_error' => 400,
        'permission_denied' => 403,
        'not_found' => 404,
        default => 500,
    };
}

/**
 * The firewall page: four requests whatever the number of rules or bans.
 * A form whose command was refused comes back with the message beside it
 * and what was typed still in it.
 *
 * @param array{form?: string, error?: string, typed?: array<string, string>} $refused
 */
function firewallPage(App $app, Request $request, Operator $operator, array $refused = [], int $status = 200): Page
{
    $ports = command($app, $request, $operator, ['firewall', 'portList']);
    $ips = command($app, $request, $operator, ['firewall', 'ipList']);
    $bans = command($app, $request, $operator, ['ipban', 'list']);
    $thresholds = command($app, $request, $operator, ['ipban', 'thresholds']);
    $unreadable = static fn (Envelope $e): ?string => $e->success ? null : firewallRefusal($e);
    return view('firewall/list.html.twig', [
        'title' => 'Firewall',
        'section' => 'firewall',
        'current_ip' => $request->clientIp,
        'ports' => $ports->items('firewall_port'),
        'ips' => array_map(static fn (array $r): array => $r + ['note' => null], $ips->items('firewall_ip')),
        'jails' => array_map(banJail(...), $bans->items('ipban')),
        'thresholds' => $thresholds->items('ipban'),
        'load_errors' => [
            'ports' => $unreadable($ports),
            'ips' => $unreadable($ips),
            'bans' => $unreadable($bans),
            'thresholds' => $unreadable($thresholds),
        ],
        'refused' => $refused + ['form' => '', 'error' => '', 'typed' => []],
    ], $operator, $status);
}

/**
 * A jail of `ipban list` as shown: each ban's end in the server's words.
 *
 * @param array<string, mixed> $jail
 * @return array{jail: string, bans: list<array{ip: string, country: string, until: string}>}
 */
function banJail(array $jail): array
{
    $bans = [];
    foreach (is_array($jail['banned_ips'] ?? null) ? $jail['banned_ips'] : [] as $ban) {
        if (!is_array($ban) || !is_string($ban['ip'] ?? null)) {
            continue;
        }
        $until = 'unknown';
        if (($ban['permanent'] ?? false) === true) {
            $until = 'permanent';
        } elseif (is_string($ban['unban_at'] ?? null)) {
            $until = $ban['unban_at'] . ' (' . span(max(0, (int) ($ban['remaining_seconds'] ?? 0))) . ' left)';
        }
        $bans[] = ['ip' => $ban['ip'], 'country' => countryOf($ban), 'until' => $until];
    }
    return ['jail' => is_string($jail['jail'] ?? null) ? $jail['jail'] : '', 'bans' => $bans];
}

/** After a change: the message on the page the administrator goes back to. */
function firewallDone(Envelope $envelope, string $done, string $anchor, callable $refused): Page
{
    if (!$envelope->success) {
        return $refused(firewallRefusal($envelope), firewallStatus($envelope->error));
    }
    flash(true, $done);
    return Page::redirect('/firewall#' . $anchor);
}
