<?php

declare(strict_types=1);

namespace Quorix\Web\Portal;

/** "never", "just now", "2 minutes ago": a handshake as a customer reads it. */
function ago(int $then, int $now): string
{
    if ($then <= 0) {
        return 'never';
    }
    $seconds = $now - $then;
    if ($seconds < 10) {
        return 'just now';
    }
    foreach ([[86400, 'day'], [3600, 'hour'], [60, 'minute'], [1, 'second']] as [$size, $unit]) {
        if ($seconds >= $size) {
            $n = intdiv($seconds, $size);
            return $n . ' ' . $unit . ($n === 1 ? '' : 's') . ' ago';
        }
    }
    return 'just now';
}

/** Bytes in decimal units, the ones the quotas are counted in (1 MB = 1,000,000 bytes). */
function bytes(int $count): string
{
    if ($count < 1000) {
        return max(0, $count) . ' B';
    }
    $value = (float) $count;
    foreach (['kB', 'MB', 'GB', 'TB', 'PB'] as $unit) {
        $value /= 1000;
        if ($value < 1000 || $unit === 'PB') {
            return rtrim(rtrim(number_format($value, $value < 10 ? 2 : 1, '.', ''), '0'), '.') . ' ' . $unit;
        }
    }
    return $count . ' B';
}

/** A speed cap in kbit/s; 0 means none. */
function speed(int $kbps): string
{
    if ($kbps <= 0) {
        return 'unlimited';
    }
    if ($kbps < 1000) {
        return $kbps . ' kbit/s';
    }
    [$value, $unit] = $kbps < 1000000 ? [$kbps / 1000, 'Mbit/s'] : [$kbps / 1000000, 'Gbit/s'];
    return rtrim(rtrim(number_format($value, 1, '.', ''), '0'), '.') . ' ' . $unit;
}

/** Who switched a device off, in the customer's words. */
function disabledBy(string $who): string
{
    return match ($who) {
        'admin' => 'disabled by the administrator',
        'account' => 'disabled by you',
        'quota' => 'over the monthly quota',
        default => 'disabled',
    };
}

/**
 * One row of `portal devices` as the devices page shows it. The live
 * counters are the server's: what it received the device sent.
 *
 * @param array<string, mixed> $row
 * @return array<string, mixed>
 */
function deviceView(array $row, int $now): array
{
    $enabled = ($row['state'] ?? '') === 'enable';
    $by = is_string($row['disabled_by'] ?? null) ? $row['disabled_by'] : '';
    return [
        'name' => (string) ($row['name'] ?? ''),
        'address' => (string) ($row['address'] ?? ''),
        'address6' => (string) ($row['address6'] ?? ''),
        'enabled' => $enabled,
        'state' => $enabled ? 'enabled' : disabledBy($by),
        'can_enable' => !$enabled && $by !== 'admin',
        'handshake' => ago((int) ($row['latest_handshake'] ?? 0), $now),
        'received' => bytes((int) ($row['tx_bytes'] ?? 0)),
        'sent' => bytes((int) ($row['rx_bytes'] ?? 0)),
        'down' => speed((int) ($row['down_kbps'] ?? 0)),
        'up' => speed((int) ($row['up_kbps'] ?? 0)),
    ];
}

/**
 * `portal package`'s item as the package page shows it, or null for an
 * account without a package.
 *
 * @param array<string, mixed>|null $item
 * @return array<string, mixed>|null
 */
function packageView(?array $item): ?array
{
    if ($item === null) {
        return null;
    }
    $quotaBytes = (int) ($item['quota_mb'] ?? 0) * 1000000;
    $used = (int) ($item['used_bytes'] ?? 0);
    return [
        'name' => (string) ($item['name'] ?? ''),
        'devices' => (int) ($item['devices'] ?? 0),
        'max_devices' => (int) ($item['max_devices'] ?? 0),
        'has_quota' => $quotaBytes > 0,
        'quota_bytes' => $quotaBytes,
        'used_bytes' => $used,
        'used' => bytes($used),
        'quota' => bytes($quotaBytes),
        'percent' => $quotaBytes > 0 ? (int) min(100, floor($used * 100 / $quotaBytes)) : 0,
        'down' => speed((int) ($item['down_kbps'] ?? 0)),
        'up' => speed((int) ($item['up_kbps'] ?? 0)),
    ];
}
