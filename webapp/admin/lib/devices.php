<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Broker\Envelope;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

require_once __DIR__ . '/admin.php';

/** What a command answered, in words for the page: null when it succeeded. */
function refusal(Envelope $envelope): ?string
{
    if ($envelope->success) {
        return null;
    }
    return $envelope->error === null ? 'The server did not answer; please try again.' : errorText($envelope->error);
}

/** A speed as the panel shows it: kbit/s, 0 unlimited. */
function speed(int $kbps): string
{
    if ($kbps <= 0) {
        return 'unlimited';
    }
    return $kbps >= 1000 && $kbps % 1000 === 0 ? ($kbps / 1000) . ' Mbit/s' : $kbps . ' kbit/s';
}

/** A device's own cap: -1 follows the package. */
function ownSpeed(int $kbps): string
{
    return $kbps < 0 ? 'package' : speed($kbps);
}

/**
 * The rows of `device list` joined with the live peers of `wireguard
 * status` by public key, as the pages show them.
 *
 * @param list<array<string, mixed>> $devices
 * @param array<string, mixed>|null $status
 * @return list<array<string, mixed>>
 */
function deviceRows(array $devices, ?array $status, int $now): array
{
    $peers = is_array($status['peers'] ?? null) ? $status['peers'] : [];
    return array_map(static function (array $d) use ($peers, $now): array {
        $peer = $peers[(string) ($d['public_key'] ?? '')] ?? null;
        $handshake = is_array($peer) ? (int) ($peer['latest_handshake'] ?? 0) : 0;
        $seen = timeOf($d['last_seen_at'] ?? null);
        $enabled = ($d['state'] ?? '') === 'enable';
        return [
            'name' => (string) ($d['name'] ?? ''),
            'account' => (string) ($d['account'] ?? ''),
            'package' => (string) ($d['package'] ?? ''),
            'address' => (string) ($d['address'] ?? ''),
            'address6' => (string) ($d['address6'] ?? ''),
            'public_key' => (string) ($d['public_key'] ?? ''),
            'enabled' => $enabled,
            'state' => $enabled ? 'enabled' : 'disabled' . (($d['disabled_by'] ?? '') === '' ? '' : ' by ' . $d['disabled_by']),
            'disabled_by' => (string) ($d['disabled_by'] ?? ''),
            'online' => $handshake > 0 && $now - $handshake < 180,
            'handshake' => $handshake > 0 ? ago($handshake, $now) : 'never',
            'seen' => $seen > 0 ? ago($seen, $now) : 'never',
            'received' => is_array($peer) ? bytes((int) ($peer['rx_bytes'] ?? 0)) : '',
            'sent' => is_array($peer) ? bytes((int) ($peer['tx_bytes'] ?? 0)) : '',
            'down_kbps' => (int) ($d['down_kbps'] ?? -1),
            'up_kbps' => (int) ($d['up_kbps'] ?? -1),
            'own_speed' => ownSpeed((int) ($d['down_kbps'] ?? -1)) . ' / ' . ownSpeed((int) ($d['up_kbps'] ?? -1)),
            'speed' => speed((int) ($d['effective_down_kbps'] ?? 0)) . ' / ' . speed((int) ($d['effective_up_kbps'] ?? 0)),
        ];
    }, $devices);
}

/**
 * The devices a search asks for: by account (exact), by state ("enabled",
 * "disabled", "online") and by a text found in the name or an address.
 *
 * @param list<array<string, mixed>> $rows
 * @return list<array<string, mixed>>
 */
function filterDevices(array $rows, string $account, string $state, string $text): array
{
    $text = strtolower(trim($text));
    return array_values(array_filter($rows, static fn (array $d): bool => ($account === '' || $d['account'] === $account)
        && match ($state) {
            'enabled' => $d['enabled'],
            'disabled' => !$d['enabled'],
            'online' => $d['online'],
            default => true,
        }
        && ($text === '' || str_contains(strtolower($d['name'] . ' ' . $d['address'] . ' ' . $d['address6']), $text))));
}

/**
 * The access rules of `access list` as the pages show them.
 *
 * @param list<array<string, mixed>> $rules
 * @return list<array{id: string, action: string, ip: string, note: string}>
 */
function accessRules(array $rules): array
{
    return array_map(static fn (array $r): array => [
        'id' => (string) ($r['id'] ?? ''),
        'action' => (string) ($r['action'] ?? ''),
        'ip' => (string) ($r['ip'] ?? ''),
        'note' => (string) ($r['note'] ?? ''),
    ], $rules);
}

/**
 * A number field as a flag: only a field filled in becomes one, so an
 * empty field leaves its value as it is.
 *
 * @return list<string>
 */
function numberFlag(string $flag, string $typed): array
{
    $typed = trim($typed);
    return $typed === '' ? [] : ['--' . $flag . '=' . $typed];
}

/**
 * The devices of every account, searched here over the one list: the
 * create form comes back with what was typed and the refusal beside it.
 *
 * @param array<string, string> $typed
 */
function devicesView(App $app, Request $request, Operator $operator, array $typed = [], ?string $createError = null, int $status = 200): Page
{
    $devices = command($app, $request, $operator, ['device', 'list']);
    $live = command($app, $request, $operator, ['wireguard', 'status']);
    $accounts = command($app, $request, $operator, ['account', 'list']);
    $rows = deviceRows($devices->items('devices'), $live->first('wireguard'), time());
    $filter = ['account' => $request->param('account'), 'state' => $request->param('state'), 'q' => $request->param('q')];
    $errors = array_filter([refusal($devices), refusal($accounts)]);
    return view('devices/list.html.twig', [
        'title' => 'Devices',
        'section' => 'devices',
        'devices' => filterDevices($rows, $filter['account'], $filter['state'], $filter['q']),
        'total' => count($rows),
        'filter' => $filter,
        'accounts' => array_map(static fn (array $a): string => (string) ($a['username'] ?? ''), $accounts->items('accounts')),
        'wg_up' => ($live->first('wireguard')['up'] ?? false) === true,
        'typed' => $typed + ['name' => '', 'account' => $filter['account']],
        'create_error' => $createError,
        'error' => $errors === [] ? null : implode(' ', $errors),
    ], $operator, $errors === [] ? $status : 500);
}

/**
 * One device with everything that can be done to it; a refused form is
 * shown with its message beside it.
 *
 * @param array<string, string> $errors form id => message
 */
function deviceView(App $app, Request $request, Operator $operator, string $name, array $errors = [], int $status = 200): Page
{
    $devices = command($app, $request, $operator, ['device', 'list']);
    $found = array_values(array_filter($devices->items('devices'), static fn (array $d): bool => ($d['name'] ?? null) === $name));
    if ($found === []) {
        if (!$devices->success) {
            return view('devices/missing.html.twig', ['title' => 'Device', 'section' => 'devices', 'name' => $name, 'error' => refusal($devices)], $operator, 500);
        }
        return view('devices/missing.html.twig', ['title' => 'No such device', 'section' => 'devices', 'name' => $name, 'error' => null], $operator, 404);
    }
    $live = command($app, $request, $operator, ['wireguard', 'status']);
    $quotas = command($app, $request, $operator, ['quota', 'devices']);
    $rules = command($app, $request, $operator, ['access', 'list', '--device=' . $name]);
    $quota = null;
    foreach ($quotas->items('quota_devices') as $row) {
        if (($row['name'] ?? null) === $name) {
            $quota = $row;
        }
    }
    $problems = array_filter([refusal($quotas), refusal($rules)]);
    return view('devices/show.html.twig', [
        'title' => 'Device ' . $name,
        'section' => 'devices',
        'device' => deviceRows($found, $live->first('wireguard'), time())[0],
        'quota' => $quota === null ? null : [
            'own_mb' => (int) ($quota['quota_mb'] ?? 0),
            'used' => bytes((int) ($quota['used_bytes'] ?? 0)),
            'account_mb' => (int) ($quota['account_quota_mb'] ?? 0),
            'account_used' => bytes((int) ($quota['account_used_bytes'] ?? 0)),
            'reached' => (string) ($quota['reached'] ?? ''),
        ],
        'rules' => accessRules($rules->items('access')),
        'errors' => $errors,
        'error' => $problems === [] ? null : implode(' ', $problems),
    ], $operator, $status);
}

/** The status a refused form answers with. */
function refusedStatus(Envelope $envelope): int
{
    return match ($envelope->error?->code) {
        'validation_error' => 400,
        'not_found' => 404,
        'conflict' => 409,
        'permission_denied' => 403,
        default => 500,
    };
}

/** The device's page address. */
function deviceHref(string $name): string
{
    return '/devices/show?name=' . rawurlencode($name);
}

/**
 * The question before a rule of a device or a package goes: the rule is
 * named from the owner's list, never from the link, so a crafted link
 * cannot word the question.
 *
 * @param string $scope "device" or "package"
 */
function accessRemoveView(App $app, Request $request, Operator $operator, string $scope, string $owner, string $id, ?string $error = null, int $status = 200): Page
{
    $rules = command($app, $request, $operator, ['access', 'list', '--' . $scope . '=' . $owner]);
    $rule = null;
    foreach (accessRules($rules->items('access')) as $candidate) {
        if ($id !== '' && $candidate['id'] === $id) {
            $rule = $candidate;
        }
    }
    $section = $scope . 's';
    return view('devices/access_remove.html.twig', [
        'title' => 'Remove a rule',
        'section' => $section,
        'action' => '/' . $section . '/access/remove',
        'owner' => $owner,
        'owner_href' => '/' . $section . '/show?name=' . rawurlencode($owner),
        'id' => $id,
        'rule' => $rule,
        'error' => $error ?? ($rule === null ? (refusal($rules) ?? 'No such rule of ' . $owner . '.') : null),
    ], $operator, $rule === null && $error === null ? ($rules->success ? 404 : 500) : $status);
}
