<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

require_once __DIR__ . '/devices.php';

/** The package flags' names, by the form field that carries each. */
const PACKAGE_NUMBERS = ['max_devices' => 'max-devices', 'down_kbps' => 'down-kbps', 'up_kbps' => 'up-kbps', 'quota_mb' => 'quota-mb'];

/**
 * The rows of `package list` as the pages show them.
 *
 * @param list<array<string, mixed>> $packages
 * @return list<array<string, mixed>>
 */
function packageRows(array $packages): array
{
    return array_map(static function (array $p): array {
        $quota = (int) ($p['quota_mb'] ?? 0);
        return [
            'name' => (string) ($p['name'] ?? ''),
            'max_devices' => (int) ($p['max_devices'] ?? 0),
            'down_kbps' => (int) ($p['down_kbps'] ?? 0),
            'up_kbps' => (int) ($p['up_kbps'] ?? 0),
            'quota_mb' => $quota,
            'speed' => speed((int) ($p['down_kbps'] ?? 0)) . ' / ' . speed((int) ($p['up_kbps'] ?? 0)),
            'quota' => $quota > 0 ? $quota . ' MB' : 'none',
            'accounts' => (int) ($p['accounts'] ?? 0),
            'devices' => (int) ($p['devices'] ?? 0),
            'rules' => (int) ($p['rules'] ?? 0),
        ];
    }, $packages);
}

/**
 * The number fields of a package form as flags; an empty field is left out,
 * so `package create` takes its default and `package set` keeps the value.
 *
 * @return list<string>
 */
function packageNumberFlags(Request $request): array
{
    $flags = [];
    foreach (PACKAGE_NUMBERS as $field => $flag) {
        $flags = array_merge($flags, numberFlag($flag, $request->field($field)));
    }
    return $flags;
}

/**
 * @param array<string, string> $typed
 */
function packagesView(App $app, Request $request, Operator $operator, array $typed = [], ?string $createError = null, int $status = 200): Page
{
    $packages = command($app, $request, $operator, ['package', 'list']);
    $problem = refusal($packages);
    return view('packages/list.html.twig', [
        'title' => 'Packages',
        'section' => 'packages',
        'packages' => packageRows($packages->items('packages')),
        'typed' => $typed + ['name' => '', 'max_devices' => '1', 'down_kbps' => '0', 'up_kbps' => '0', 'quota_mb' => '0'],
        'create_error' => $createError,
        'error' => $problem,
    ], $operator, $problem === null ? $status : 500);
}

/**
 * One package, its limits to edit and its destination rules.
 *
 * @param array<string, string> $errors form id => message
 */
function packageView(App $app, Request $request, Operator $operator, string $name, array $errors = [], int $status = 200): Page
{
    $packages = command($app, $request, $operator, ['package', 'list']);
    $found = array_values(array_filter($packages->items('packages'), static fn (array $p): bool => ($p['name'] ?? null) === $name));
    if ($found === []) {
        return view('packages/missing.html.twig', ['title' => 'No such package', 'section' => 'packages', 'name' => $name,
            'error' => refusal($packages)], $operator, $packages->success ? 404 : 500);
    }
    $rules = command($app, $request, $operator, ['access', 'list', '--package=' . $name]);
    return view('packages/show.html.twig', [
        'title' => 'Package ' . $name,
        'section' => 'packages',
        'package' => packageRows($found)[0],
        'rules' => accessRules($rules->items('access')),
        'errors' => $errors,
        'error' => refusal($rules),
    ], $operator, $status);
}

function packageHref(string $name): string
{
    return '/packages/show?name=' . rawurlencode($name);
}
