<?php

declare(strict_types=1);

namespace Quorix\Web\Frame;

/**
 * The handler file for a request, from the app's route table
 * ("METHOD /path" => file under the app's handlers/). Paths match exactly;
 * ids travel in the form or the query, never in the path.
 *
 * @param array<string, string> $routes
 */
function route(array $routes, string $method, string $path): ?string
{
    $method = $method === 'HEAD' ? 'GET' : $method;
    return $routes[$method . ' ' . $path] ?? null;
}
