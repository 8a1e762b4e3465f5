<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

require_once __DIR__ . '/devices.php';

/** The create form's package choice that leaves the flag out: the "default" package then applies when there is one. */
const PACKAGE_BY_DEFAULT = '@default';

/** The create form's choice of no package at all. */
const NO_PACKAGE = '@none';

/**
 * The package flag of `account create` for a choice of the form: package
 * names never start with "@", so the two choices cannot be a name.
 *
 * @return list<string>
 */
function packageChoice(string $choice): array
{
    return match ($choice) {
        PACKAGE_BY_DEFAULT => [],
        NO_PACKAGE => ['--package='],
        default => ['--package=' . $choice],
    };
}

/**
 * The rows of `account list` as the page shows them.
 *
 * @param list<array<string, mixed>> $accounts
 * @return list<array<string, mixed>>
 */
function accountRows(array $accounts): array
{
    return array_map(static function (array $a): array {
        $quota = (int) ($a['quota_mb'] ?? 0);
        $used = (int) ($a['used_bytes'] ?? 0);
        $max = (int) ($a['max_devices'] ?? 0);
        $created = timeOf($a['created_at'] ?? null);
        return [
            'username' => (string) ($a['username'] ?? ''),
            'email' => (string) ($a['email'] ?? ''),
            'package' => (string) ($a['package'] ?? ''),
            'devices' => (int) ($a['devices'] ?? 0) . ($max > 0 ? ' of ' . $max : ''),
            'usage' => bytes($used) . ($quota > 0 ? ' of ' . $quota . ' MB (' . percent($used, $quota * 1000000) . ' %)' : ''),
            'enabled' => ($a['state'] ?? '') === 'enable',
            'created' => $created > 0 ? gmdate('Y-m-d', $created) : '',
        ];
    }, $accounts);
}

/**
 * The accounts with their forms; a refused form comes back with what was
 * typed and its message beside it.
 *
 * @param array<string, string> $typed
 * @param array<string, string> $errors form id (create, package:USERNAME) => message
 */
function accountsView(App $app, Request $request, Operator $operator, array $typed = [], array $errors = [], int $status = 200): Page
{
    $accounts = command($app, $request, $operator, ['account', 'list']);
    $packages = command($app, $request, $operator, ['package', 'list']);
    $problems = array_filter([refusal($accounts), refusal($packages)]);
    return view('accounts/list.html.twig', [
        'title' => 'Accounts',
        'section' => 'accounts',
        'accounts' => accountRows($accounts->items('accounts')),
        'packages' => array_map(static fn (array $p): string => (string) ($p['name'] ?? ''), $packages->items('packages')),
        'by_default' => PACKAGE_BY_DEFAULT,
        'no_package' => NO_PACKAGE,
        'typed' => $typed + ['username' => '', 'email' => '', 'package' => PACKAGE_BY_DEFAULT],
        'errors' => $errors,
        'error' => $problems === [] ? null : implode(' ', $problems),
    ], $operator, $problems === [] ? $status : 500);
}
