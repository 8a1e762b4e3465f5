<?php

declare(strict_types=1);

namespace Quorix\Web\Admin;

/**
 * The panel's sections beyond the dashboard and the account page, one file
 * each under sections/: its place in the navigation and its routes, so a
 * section is added without touching the others.
 *
 * @return list<array{order: int, id: string, label: string, href: string, routes: array<string, string>}>
 */
function sections(): array
{
    static $sections = null;
    if ($sections === null) {
        $sections = [];
        foreach (glob(dirname(__DIR__) . '/sections/*.php') ?: [] as $file) {
            $sections[] = require $file;
        }
        usort($sections, static fn (array $a, array $b): int => [$a['order'], $a['id']] <=> [$b['order'], $b['id']]);
    }
    return $sections;
}

/** @return list<array{id: string, label: string, href: string}> */
function navigation(): array
{
    return array_map(
        static fn (array $s): array => ['id' => $s['id'], 'label' => $s['label'], 'href' => $s['href']],
        sections(),
    );
}
