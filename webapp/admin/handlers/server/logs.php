<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\bytes;
use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\serverFailure;
use function Quorix\Web\Admin\serverStatus;
use function Quorix\Web\Admin\textField;
use function Quorix\Web\Admin\view;

// The server's logs: the newest lines of one, or its newest lines holding a text.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $sources = command($app, $request, $operator, ['log', 'list']);
    $logs = array_map(static fn (array $l): array => [
        'name' => textField($l, 'name'),
        'kind' => textField($l, 'kind'),
        'size' => bytes(is_int($l['size_bytes'] ?? null) ? $l['size_bytes'] : 0),
        'modified' => textField($l, 'modified_at'),
    ], $sources->items('log'));
    $source = $request->param('source');
    $query = $request->param('query');
    $lines = [];
    $refusal = null;
    $status = $sources->success ? 200 : 500;
    if ($source !== '') {
        $read = command($app, $request, $operator, $query === ''
            ? ['log', 'tail', '--source=' . $source, '--lines=200']
            : ['log', 'search', '--source=' . $source, '--query=' . $query, '--limit=200']);
        $found = $read->first('log');
        $list = $found[$query === '' ? 'lines' : 'matches'] ?? null;
        $lines = is_array($list) ? array_values(array_filter($list, 'is_string')) : [];
        if (!$read->success) {
            $refusal = serverFailure($read);
            $status = serverStatus($read);
        }
    }
    return view('server/logs.html.twig', [
        'title' => 'Logs',
        'section' => 'server',
        'logs' => $logs,
        'source' => $source,
        'query' => $query,
        'lines' => $lines,
        'error' => $sources->success ? null : serverFailure($sources),
        'refusal' => $refusal,
    ], $operator, $status);
});
