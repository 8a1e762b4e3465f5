<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

require_once '/usr/share/php/Twig/autoload.php';

use Twig\Cache\FilesystemCache;
use Twig\Environment;
use Twig\Loader\FilesystemLoader;

/**
 * The templates compiled by the installer (`warm_templates.php`), read but
 * never written: the code directory is read-only to the app's user. A
 * template missing from it is compiled in memory for that request.
 */
final class InstalledTemplates extends FilesystemCache
{
    public function write(string $key, string $content): void
    {
    }
}

/** Where an app's compiled templates live, beside its templates. */
function templateCacheDir(string $appTemplates): string
{
    return dirname($appTemplates) . '/cache/twig';
}

/**
 * The app's templates first, then the shared ones (layout, error page).
 * Escaping is named rather than left to the file-name guess. Compiling the
 * templates costs more than rendering a page, so they come compiled from
 * the installer; the fixed root path (one that open_basedir admits) makes
 * the installer's cache keys the pool's whatever each one's working
 * directory.
 */
function twigEnvironment(string $appTemplates, ?FilesystemCache $cache = null): Environment
{
    $loader = new FilesystemLoader([$appTemplates, dirname(__DIR__) . '/templates'], dirname(__DIR__));
    return new Environment($loader, [
        'autoescape' => 'html',
        'strict_variables' => true,
        'cache' => $cache ?? new InstalledTemplates(templateCacheDir($appTemplates)),
        'auto_reload' => false,
    ]);
}
