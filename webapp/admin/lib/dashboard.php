<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Broker\BrokerError;
use Quorix\Web\Broker\BrokerFailure;
use Quorix\Web\Broker\Envelope;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Request;

/** How many alerts and notifications the dashboard lists; the rest are counted. */
const DASHBOARD_LIST_LENGTH = 5;

/**
 * The dashboard's requests, one per card: six whatever the number of
 * devices, since each command answers for all of them at once.
 *
 * @return array<string, list<string>>
 */
function dashboardCommands(string $username): array
{
    return [
        'server' => ['server', 'info'],
        'wireguard' => ['wireguard', 'status'],
        'alerts' => ['alert', 'list'],
        'notifications' => ['notification', 'list', '--panel=admin', '--username=' . $username, '--unread'],
        'traffic' => ['quota', 'devices'],
        'backups' => ['backup', 'database', 'list'],
    ];
}

/**
 * Every card's answer. One card that fails says so in its place; the
 * others still show.
 *
 * @return array<string, Envelope|string> the envelope, or why there is none
 */
function dashboardAnswers(App $app, Request $request, Operator $operator): array
{
    $answers = [];
    $unreachable = null;
    foreach (dashboardCommands($operator->username) as $card => $args) {
        // A broker that cannot be reached or does not answer would cost
        // each later card its whole time limit too: they share the reason.
        if ($unreachable !== null) {
            $answers[$card] = $unreachable;
            continue;
        }
        try {
            $envelope = command($app, $request, $operator, $args);
            $answers[$card] = match (true) {
                $envelope->success => $envelope,
                $envelope->error === null => 'The server gave no answer.',
                default => errorText($envelope->error),
            };
        } catch (BrokerError $e) {
            $answers[$card] = sentence($e->getMessage());
            if (in_array($e->failure, [BrokerFailure::ConnectFailed, BrokerFailure::TimedOut], true)) {
                $unreachable = $answers[$card];
            }
        }
    }
    return $answers;
}

/**
 * The cards as the template shows them: each has its title, the path of
 * its page, and either its figures or the error that stands for them.
 *
 * @param array<string, Envelope|string> $answers
 * @return array<string, array<string, mixed>>
 */
function dashboardCards(array $answers, int $now): array
{
    $cards = [];
    $shapes = [
        'server' => ['Server', '/server', serverCard(...)],
        'wireguard' => ['WireGuard', '/devices', wireguardCard(...)],
        'alerts' => ['Alerts', '/events', alertsCard(...)],
        'notifications' => ['Unread notifications', '/events', notificationsCard(...)],
        'traffic' => ['Traffic this month', '/traffic', trafficCard(...)],
        'backups' => ['Newest backup', '/backups', backupsCard(...)],
    ];
    foreach ($shapes as $card => [$title, $link, $shape]) {
        $answer = $answers[$card] ?? 'No answer.';
        $cards[$card] = ['title' => $title, 'link' => $link] + (is_string($answer)
            ? ['error' => $answer]
            : ['error' => null] + $shape($answer, $now));
    }
    return $cards;
}

/** @return array<string, mixed> */
function serverCard(Envelope $envelope, int $now): array
{
    $s = $envelope->first('server') ?? [];
    $int = static fn (string $key): int => is_numeric($s[$key] ?? null) ? (int) $s[$key] : 0;
    $text = static fn (string $key): string => is_scalar($s[$key] ?? null) ? (string) $s[$key] : '';
    $load = array_map(static fn (string $k): string => number_format((float) ($s[$k] ?? 0), 2, '.', ''),
        ['load_avg_1', 'load_avg_5', 'load_avg_15']);
    return [
        'hostname' => $text('hostname'),
        'addresses' => trim($text('ip') . ' ' . $text('ipv6')),
        'os' => $text('os'),
        'kernel' => trim($text('kernel') . ' ' . $text('architecture')),
        'version' => $text('product_version'),
        'endpoint' => $text('wg_endpoint'),
        'uptime' => uptime($int('uptime_seconds')),
        'load' => implode(' / ', $load),
        'cpu' => number_format((float) ($s['cpu_percent'] ?? 0), 1, '.', '') . ' % of ' . $int('cpu_cores') . ' core(s)',
        'cpu_percent' => (int) round((float) ($s['cpu_percent'] ?? 0)),
        'memory' => bytes($int('mem_used_bytes')) . ' of ' . bytes($int('mem_total_bytes')),
        'memory_percent' => percent($int('mem_used_bytes'), $int('mem_total_bytes')),
        'disk' => bytes($int('disk_used_bytes')) . ' of ' . bytes($int('disk_total_bytes')),
        'disk_percent' => percent($int('disk_used_bytes'), $int('disk_total_bytes')),
    ];
}

/** A device counts as connected when its last handshake is this recent. */
const CONNECTED_WITHIN = 180;

/** @return array<string, mixed> */
function wireguardCard(Envelope $envelope, int $now): array
{
    $status = $envelope->first('wireguard') ?? [];
    $peers = is_array($status['peers'] ?? null) ? $status['peers'] : [];
    $connected = 0;
    foreach ($peers as $peer) {
        $handshake = is_array($peer) && is_int($peer['latest_handshake'] ?? null) ? $peer['latest_handshake'] : 0;
        if ($handshake > 0 && $now - $handshake <= CONNECTED_WITHIN) {
            $connected++;
        }
    }
    return ['up' => ($status['up'] ?? false) === true, 'peers' => count($peers), 'connected' => $connected];
}

/** @return array<string, mixed> */
function alertsCard(Envelope $envelope, int $now): array
{
    $alerts = $envelope->items('alerts');
    $bySeverity = ['critical' => 0, 'warning' => 0, 'info' => 0];
    foreach ($alerts as $alert) {
        $severity = (string) ($alert['severity'] ?? 'info');
        $bySeverity[$severity] = ($bySeverity[$severity] ?? 0) + 1;
    }
    $shown = array_map(static fn (array $a): array => [
        'severity' => (string) ($a['severity'] ?? ''),
        'type' => typeName((string) ($a['type'] ?? '')),
        'subject' => (string) ($a['subject'] ?? ''),
    ], array_slice($alerts, 0, DASHBOARD_LIST_LENGTH));
    return ['count' => count($alerts), 'by_severity' => $bySeverity, 'shown' => $shown,
        'more' => max(0, count($alerts) - DASHBOARD_LIST_LENGTH)];
}

/** @return array<string, mixed> */
function notificationsCard(Envelope $envelope, int $now): array
{
    $unread = $envelope->items('notification');
    $shown = array_map(static fn (array $n): array => [
        'severity' => (string) ($n['severity'] ?? ''),
        'type' => typeName((string) ($n['type'] ?? '')),
        'when' => ago(timeOf($n['created_at'] ?? null), $now),
    ], array_slice($unread, 0, DASHBOARD_LIST_LENGTH));
    return ['count' => count($unread), 'shown' => $shown, 'more' => max(0, count($unread) - DASHBOARD_LIST_LENGTH)];
}

/** @return array<string, mixed> */
function trafficCard(Envelope $envelope, int $now): array
{
    $devices = $envelope->items('quota_devices');
    $total = 0;
    $active = 0;
    foreach ($devices as $device) {
        $used = is_int($device['used_bytes'] ?? null) ? $device['used_bytes'] : 0;
        $total += $used;
        $active += $used > 0 ? 1 : 0;
    }
    return ['total' => bytes($total), 'devices' => count($devices), 'active' => $active, 'month' => date('F Y', $now)];
}

/** A newest backup older than this is a warning: the nightly one was missed. */
const BACKUP_STALE_AFTER = 26 * 3600;

/** @return array<string, mixed> */
function backupsCard(Envelope $envelope, int $now): array
{
    $newest = $envelope->first('backups');
    if ($newest === null) {
        return ['name' => null, 'age' => null, 'stale' => true, 'count' => 0];
    }
    $created = timeOf($newest['created_at'] ?? null);
    return [
        'name' => (string) ($newest['name'] ?? ''),
        'size' => bytes(is_int($newest['size'] ?? null) ? $newest['size'] : 0),
        'age' => $created > 0 ? ago($created, $now) : 'unknown',
        'stale' => $created === 0 || $now - $created > BACKUP_STALE_AFTER,
        'count' => count($envelope->items('backups')),
    ];
}
